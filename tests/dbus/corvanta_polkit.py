'''Authority stand-in for the TUN helper's authorization check.

It grants "com.corvanta.tun.open" only to the exact subject the test expects
(ExpectSubject), answers as SetAnswer says ("allow", "deny" or "hang"), and
keeps a typed description of every subject it was asked about
(ReceivedSubjects). Hanging calls are answered by ReleaseHanging.
'''

import dbus

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.PolicyKit1'
MAIN_OBJ = '/org/freedesktop/PolicyKit1/Authority'
MAIN_IFACE = 'org.freedesktop.PolicyKit1.Authority'
SYSTEM_BUS = True


def load(mock, _parameters):
    mock.answer = 'deny'
    mock.expected_subject = None
    mock.received = []
    mock.hanging = []


def describe(subject):
    kind, details = subject
    parts = ['%s=%s:%s' % (key, type(value).__name__, value) for key, value in sorted(details.items())]
    return ' '.join([str(kind)] + parts)


@dbus.service.method(MAIN_IFACE, in_signature='(sa{sv})sa{ss}us', out_signature='(bba{ss})',
                     async_callbacks=('reply', 'fail'))
def CheckAuthorization(self, subject, action_id, details, flags, cancellation_id, reply, fail):
    text = describe(subject)
    self.received.append(text)
    if action_id != 'com.corvanta.tun.open' or len(details) != 0 or flags != 1 or cancellation_id != '':
        fail(dbus.exceptions.DBusException('unexpected request %s %s %d %r' % (action_id, dict(details), flags,
                                                                               cancellation_id),
                                           name='org.freedesktop.PolicyKit1.Error.Failed'))
        return
    granted = self.answer in ('allow', 'hang') and text == self.expected_subject
    if self.answer == 'hang':
        self.hanging.append((reply, granted))
        return
    reply(dbus.Struct((dbus.Boolean(granted), dbus.Boolean(not granted), dbus.Dictionary({}, signature='ss')),
                      signature='bba{ss}'))


@dbus.service.method(MOCK_IFACE, in_signature='s', out_signature='')
def SetAnswer(self, answer):
    self.answer = str(answer)


@dbus.service.method(MOCK_IFACE, in_signature='uti', out_signature='')
def ExpectSubject(self, pid, start_time, uid):
    self.expected_subject = 'unix-process pid=UInt32:%d start-time=UInt64:%d uid=Int32:%d' % (pid, start_time, uid)


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='as')
def ReceivedSubjects(self):
    return dbus.Array(self.received, signature='s')


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='u')
def ReleaseHanging(self):
    '''Answers every hanging call as the expectation decides; returns how many.'''
    released = len(self.hanging)
    for reply, granted in self.hanging:
        reply(dbus.Struct((dbus.Boolean(granted), dbus.Boolean(not granted), dbus.Dictionary({}, signature='ss')),
                          signature='bba{ss}'))
    self.hanging = []
    return released
