'''Package installer stand-in for the updater's Debian and RPM installations.

CreateTransaction makes a transaction object whose SetHints and InstallFiles
are recorded. InstallFiles first (when SetSwap was called) overwrites a file,
then reads every given file and records its SHA-256, then sends the chosen
ErrorCode signals and the chosen end: SetOutcome(errors, end) with end
"finished:N" (Finished(N, 0)), "malformed" (Finished with a string body),
"none" (no Finished; the service leaves the bus) or "silent" (nothing at all).
With SetForeign(True) another connection first sends Finished(1, 0) on the
same transaction path, which a client must ignore. Nothing is installed.
'''

import hashlib
import os

import dbus
from gi.repository import GLib

from dbusmock import MOCK_IFACE

BUS_NAME = 'org.freedesktop.PackageKit'
MAIN_OBJ = '/org/freedesktop/PackageKit'
MAIN_IFACE = 'org.freedesktop.PackageKit'
SYSTEM_BUS = True
TRANSACTION_IFACE = 'org.freedesktop.PackageKit.Transaction'


def load(mock, _parameters):
    mock.transactions = 0
    mock.hints = []
    mock.files = []
    mock.digests = []
    mock.errors = []
    mock.end = 'finished:1'
    mock.foreign = False
    mock.swap = None


def set_hints(transaction, hints):
    transaction.owner.hints.append(','.join(str(hint) for hint in hints))


def install_files(transaction, flags, files):
    owner = transaction.owner
    owner.files.append('%d:%s' % (flags, ','.join(str(name) for name in files)))
    if owner.swap is not None:
        with open(owner.swap[0], 'r+b') as swapped:
            swapped.write(owner.swap[1])
    for name in files:
        try:
            with open(str(name), 'rb') as package:
                owner.digests.append(hashlib.sha256(package.read()).hexdigest())
        except OSError as error:
            owner.digests.append('unreadable: %s' % error.strerror)
    path = transaction.path
    if owner.foreign:
        other = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])
        other.send_message(finished_message(path, 'uu', [dbus.UInt32(1), dbus.UInt32(0)]))
        other.flush()
        other.close()
    for code, details in owner.errors:
        transaction.EmitSignal(TRANSACTION_IFACE, 'ErrorCode', 'us', [dbus.UInt32(code), details])
    if owner.end.startswith('finished:'):
        transaction.EmitSignal(TRANSACTION_IFACE, 'Finished', 'uu',
                               [dbus.UInt32(int(owner.end.split(':')[1])), dbus.UInt32(0)])
    elif owner.end == 'malformed':
        transaction.EmitSignal(TRANSACTION_IFACE, 'Finished', 's', ['done'])
    elif owner.end == 'none':
        GLib.timeout_add(200, lambda: os._exit(0))


def finished_message(path, signature, body):
    message = dbus.lowlevel.SignalMessage(path, TRANSACTION_IFACE, 'Finished')
    message.append(*body, signature=signature)
    return message


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='o')
def CreateTransaction(self):
    self.transactions += 1
    path = '/%d_corvanta' % self.transactions
    self.AddObject(path, TRANSACTION_IFACE, {}, [
        ('SetHints', 'as', '', set_hints),
        ('InstallFiles', 'tas', '', install_files),
    ])
    from dbusmock.mockobject import objects
    transaction = objects[path]
    transaction.owner = self
    transaction.path = path
    return dbus.ObjectPath(path)


@dbus.service.method(MOCK_IFACE, in_signature='a(us)s', out_signature='')
def SetOutcome(self, errors, end):
    self.errors = [(int(code), str(details)) for code, details in errors]
    self.end = str(end)


@dbus.service.method(MOCK_IFACE, in_signature='b', out_signature='')
def SetForeign(self, foreign):
    self.foreign = bool(foreign)


@dbus.service.method(MOCK_IFACE, in_signature='say', out_signature='')
def SetSwap(self, path, content):
    self.swap = (str(path), bytes(content))


@dbus.service.method(MOCK_IFACE, in_signature='', out_signature='asasas')
def Recorded(self):
    return (self.hints, self.files, self.digests)
