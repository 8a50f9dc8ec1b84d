'''Secret Service stand-in for tests: a scripted store whose odd answers
(no default collection, locked items, prompts, refused calls) are set through
the com.corvanta.Test.SecretControl interface of the main object.'''

import dbus

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.secrets'
MAIN_OBJ = '/org/freedesktop/secrets'
MAIN_IFACE = 'org.freedesktop.Secret.Service'
SYSTEM_BUS = False

COLLECTION = '/org/freedesktop/secrets/collection/login'
COLLECTION_IFACE = 'org.freedesktop.Secret.Collection'
ITEM_IFACE = 'org.freedesktop.Secret.Item'
SESSION_IFACE = 'org.freedesktop.Secret.Session'
CONTROL_IFACE = 'com.corvanta.Test.SecretControl'
LOCKED_ERROR = 'org.freedesktop.Secret.Error.IsLocked'

state = {}


def reset():
    state.clear()
    state.update({
        'alias': COLLECTION,
        'items': [],            # dicts: path, attributes, secret (bytes), locked
        'next_item': 1,
        'sessions_opened': 0,
        'sessions_closed': 0,
        'create_error': '',     # D-Bus error name CreateItem fails with
        'create_prompt': '/',
        'delete_prompt': '/',
        'delete_error': '',
        'get_secret_error': '',
    })


def fail(name):
    raise dbus.exceptions.DBusException('refused by the test', name=name)


def matching(attributes):
    return [i for i in state['items'] if all(i['attributes'].get(k) == v for k, v in attributes.items())]


def add_item_object(mock, item):
    path = item['path']

    def delete(self):
        if state['delete_error']:
            fail(state['delete_error'])
        if state['delete_prompt'] != '/':
            return dbus.ObjectPath(state['delete_prompt'])
        state['items'] = [i for i in state['items'] if i['path'] != path]
        return dbus.ObjectPath('/')

    def get_secret(self, session):
        if state['get_secret_error']:
            fail(state['get_secret_error'])
        secret = next(i for i in state['items'] if i['path'] == path)['secret']
        return (dbus.ObjectPath(session), dbus.ByteArray(b''), dbus.ByteArray(secret), 'text/plain; charset=utf8')

    if path not in mockobject.objects:
        mock.AddObject(path, ITEM_IFACE, {}, [])
    obj = mockobject.objects[path]
    obj.AddMethod(ITEM_IFACE, 'Delete', '', 'o', delete)
    obj.AddMethod(ITEM_IFACE, 'GetSecret', 'o', '(oayays)', get_secret)


def load(mock, parameters):
    reset()

    def read_alias(self, name):
        return dbus.ObjectPath(state['alias'] if name == 'default' else '/')

    def open_session(self, algorithm, _input):
        if algorithm != 'plain':
            fail('org.freedesktop.DBus.Error.NotSupported')
        state['sessions_opened'] += 1
        path = '/org/freedesktop/secrets/session/s%d' % state['sessions_opened']

        def close(self):
            state['sessions_closed'] += 1

        mock.AddObject(path, SESSION_IFACE, {}, [])
        mockobject.objects[path].AddMethod(SESSION_IFACE, 'Close', '', '', close)
        return (dbus.String('', variant_level=1), dbus.ObjectPath(path))

    def search_items(self, attributes):
        found = matching(dict(attributes))
        unlocked = [dbus.ObjectPath(i['path']) for i in found if not i['locked']]
        locked = [dbus.ObjectPath(i['path']) for i in found if i['locked']]
        return (dbus.Array(unlocked, signature='o'), dbus.Array(locked, signature='o'))

    def create_item(self, properties, secret, replace):
        if state['create_error']:
            fail(state['create_error'])
        if len(secret[1]) != 0 or str(secret[3]) != 'text/plain; charset=utf8':
            fail('org.freedesktop.DBus.Error.InvalidArgs')
        if state['create_prompt'] != '/':
            return (dbus.ObjectPath('/'), dbus.ObjectPath(state['create_prompt']))
        attributes = dict(properties['org.freedesktop.Secret.Item.Attributes'])
        existing = matching(attributes) if replace else []
        if existing:
            existing[0]['secret'] = bytes(secret[2])
            existing[0]['label'] = str(properties.get('org.freedesktop.Secret.Item.Label', ''))
            return (dbus.ObjectPath(existing[0]['path']), dbus.ObjectPath('/'))
        item = {'path': '%s/%d' % (COLLECTION, state['next_item']), 'attributes': attributes,
                'secret': bytes(secret[2]), 'locked': False,
                'label': str(properties.get('org.freedesktop.Secret.Item.Label', ''))}
        state['next_item'] += 1
        state['items'].append(item)
        add_item_object(mock, item)
        return (dbus.ObjectPath(item['path']), dbus.ObjectPath('/'))

    mock.AddMethod(MAIN_IFACE, 'ReadAlias', 's', 'o', read_alias)
    mock.AddMethod(MAIN_IFACE, 'OpenSession', 'sv', 'vo', open_session)
    mock.AddMethod(MAIN_IFACE, 'SearchItems', 'a{ss}', 'aoao', search_items)
    mock.AddObject(COLLECTION, COLLECTION_IFACE, {'Locked': dbus.Boolean(False)}, [])
    mockobject.objects[COLLECTION].AddMethod(COLLECTION_IFACE, 'CreateItem', 'a{sv}(oayays)b', 'oo', create_item)

    # Control interface for the tests.
    def add_item(self, attributes, secret, locked):
        item = {'path': '%s/%d' % (COLLECTION, state['next_item']), 'attributes': dict(attributes),
                'secret': bytes(secret), 'locked': bool(locked), 'label': ''}
        state['next_item'] += 1
        state['items'].append(item)
        add_item_object(mock, item)
        return dbus.ObjectPath(item['path'])

    def set_option(self, name, value):
        state[name] = str(value)

    def set_collection_locked(self, locked):
        mockobject.objects[COLLECTION].Set(COLLECTION_IFACE, 'Locked', dbus.Boolean(locked))

    def list_items(self):
        return dbus.Array([(i['path'], dbus.Dictionary(i['attributes'], signature='ss'), dbus.ByteArray(i['secret']),
                            i['label']) for i in state['items']], signature='(oa{ss}ays)')

    def session_counts(self):
        return (dbus.UInt32(state['sessions_opened']), dbus.UInt32(state['sessions_closed']))

    mock.AddMethod(CONTROL_IFACE, 'AddItem', 'a{ss}ayb', 'o', add_item)
    mock.AddMethod(CONTROL_IFACE, 'SetOption', 'ss', '', set_option)
    mock.AddMethod(CONTROL_IFACE, 'SetCollectionLocked', 'b', '', set_collection_locked)
    mock.AddMethod(CONTROL_IFACE, 'ListItems', '', 'a(oa{ss}ays)', list_items)
    mock.AddMethod(CONTROL_IFACE, 'SessionCounts', '', 'uu', session_counts)
