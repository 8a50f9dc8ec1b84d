'''A screen reader's view of an application on the accessibility bus, for the
window tests (Debian's /usr/bin/python3 with gi's Atspi).

  atspi_probe.py listen FILE          record every focus event as a JSON line
                                      ("ready" first) until killed
  atspi_probe.py tree APP             print the application's tree, one object
                                      a line: depth, role, name, states, actions
  atspi_probe.py act APP ROLE NAME [ACTION]
                                      run the action (the first when none is
                                      named) of the first visible object of
                                      that role and name; exits 1 without one
'''
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402


def describe(obj):
    try:
        return obj.get_role_name(), obj.get_name()
    except Exception:  # the object went away
        return '?', '?'


def listen(path):
    out = open(path, 'w', buffering=1)

    def on_event(event):
        role, name = describe(event.source)
        out.write(json.dumps({'type': event.type, 'detail1': event.detail1, 'role': role, 'name': name}) + '\n')

    listener = Atspi.EventListener.new(on_event)
    listener.register('object:state-changed:focused')
    listener.register('focus:')
    out.write('ready\n')
    Atspi.event_main()


def application(name):
    desktop = Atspi.get_desktop(0)
    seen = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        if app.get_name() == name:
            return app
        seen.append(app.get_name())
    print(f'no application {name!r} on the bus, only {seen}', file=sys.stderr)
    return None


def states_of(obj):
    states = obj.get_state_set()
    return [Atspi.StateType(s).value_nick for s in range(Atspi.StateType.LAST_DEFINED) if states.contains(s)]


def actions_of(obj):
    action = obj.get_action_iface()
    if action is None:
        return []
    return [action.get_action_name(i) for i in range(action.get_n_actions())]


def walk(obj, depth=0):
    if obj is None:
        return
    try:
        role, name = obj.get_role_name(), obj.get_name()
        yield depth, obj, role, name
        count = obj.get_child_count()
    except Exception:
        return
    for i in range(count):
        yield from walk(obj.get_child_at_index(i), depth + 1)


def tree(app_name):
    app = application(app_name)
    if app is None:
        return 1
    for depth, obj, role, name in walk(app):
        print(json.dumps({'depth': depth, 'role': role, 'name': name, 'states': states_of(obj),
                          'actions': actions_of(obj), 'description': obj.get_description()}))
    return 0


def act(app_name, role, name, action_name=None):
    app = application(app_name)
    if app is None:
        return 1
    for _, obj, obj_role, obj_name in walk(app):
        if obj_role != role or obj_name != name or 'visible' not in states_of(obj):
            continue
        names = actions_of(obj)
        if not names:
            print(f'{role} {name!r} offers no action', file=sys.stderr)
            return 1
        index = names.index(action_name) if action_name in names else 0
        if action_name and action_name not in names:
            print(f'{role} {name!r} offers {names}, not {action_name!r}', file=sys.stderr)
            return 1
        return 0 if obj.get_action_iface().do_action(index) else 1
    print(f'no visible {role} {name!r}', file=sys.stderr)
    return 1


def main(argv):
    if len(argv) >= 2 and argv[0] == 'listen':
        listen(argv[1])
        return 0
    if len(argv) >= 2 and argv[0] == 'tree':
        return tree(argv[1])
    if len(argv) >= 4 and argv[0] == 'act':
        return act(*argv[1:5])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
