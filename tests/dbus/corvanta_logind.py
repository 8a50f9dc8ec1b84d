'''Login manager stand-in for the TUN helper's session checks.

Sessions and users are made by the test through the mock interface:
AddTestSession, AttachProcess and SetUserDisplay; PrepareForSleep announces
sleep (true) or resume (false) the way logind does before and after it. A process belongs to the
session of its nearest attached ancestor. Session properties can be
changed later with org.freedesktop.DBus.Properties.Set.
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.login1'
MAIN_OBJ = '/org/freedesktop/login1'
MAIN_IFACE = 'org.freedesktop.login1.Manager'
SYSTEM_BUS = True

SESSION_IFACE = 'org.freedesktop.login1.Session'
USER_IFACE = 'org.freedesktop.login1.User'


def load(mock, _parameters):
    mock.session_of_pid = {}
    mock.user_paths = {}


def session_path(session_id):
    return dbus.ObjectPath('/org/freedesktop/login1/session/_' + ''.join(
        c if c.isalnum() else '_%02x' % ord(c) for c in session_id))


def user_path(uid):
    return dbus.ObjectPath('/org/freedesktop/login1/user/_%d' % uid)


def parent_of(pid):
    try:
        with open('/proc/%d/stat' % pid) as stat:
            text = stat.read()
        return int(text[text.rindex(')') + 2:].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='o')
def GetSessionByPID(self, pid):
    # As with logind's session scopes, a process started by a process of a
    # session belongs to that session.
    current = int(pid)
    while current > 1:
        path = self.session_of_pid.get(current)
        if path is not None:
            return path
        current = parent_of(current)
    raise dbus.exceptions.DBusException('PID %d does not belong to any known session' % pid,
                                        name='org.freedesktop.login1.NoSessionForPID')


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='o')
def GetUser(self, uid):
    path = self.user_paths.get(int(uid))
    if path is None:
        raise dbus.exceptions.DBusException('No user %d known or logged in' % uid,
                                            name='org.freedesktop.login1.NoSuchUser')
    return path


@dbus.service.method(MOCK_IFACE, in_signature='subbst', out_signature='o')
def AddTestSession(self, session_id, uid, active, remote, state, timestamp):
    path = session_path(session_id)
    self.AddObject(path, SESSION_IFACE, {
        'Id': dbus.String(session_id),
        'User': dbus.Struct((dbus.UInt32(uid), user_path(uid)), signature='uo'),
        'Active': dbus.Boolean(active),
        'Remote': dbus.Boolean(remote),
        'State': dbus.String(state),
        'TimestampMonotonic': dbus.UInt64(timestamp),
    }, [])
    return path


@dbus.service.method(MOCK_IFACE, in_signature='us', out_signature='')
def AttachProcess(self, pid, session_id):
    self.session_of_pid[int(pid)] = session_path(session_id)


@dbus.service.method(MOCK_IFACE, in_signature='us', out_signature='')
def SetUserDisplay(self, uid, session_id):
    '''An empty session id means the user has no display session.'''
    display = (dbus.String(session_id), session_path(session_id) if session_id else dbus.ObjectPath('/'))
    path = user_path(uid)
    self.user_paths[int(uid)] = path
    self.AddObject(path, USER_IFACE, {
        'UID': dbus.UInt32(uid),
        'Display': dbus.Struct(display, signature='so'),
    }, [])


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def PrepareForSleep(self, starting):
    self.EmitSignal(MAIN_IFACE, 'PrepareForSleep', 'b', [dbus.Boolean(starting)])
