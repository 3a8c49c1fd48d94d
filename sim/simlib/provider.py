"""The Python half of sim-provider (sim/provider/sim-provider.c), which
puts the object modules' objects on the real bus.

  provider.py list                  one line per object: "OBJECT METHOD..."
  provider.py call OBJECT METHOD    the call's JSON arguments on stdin;
                                    prints the status, a newline, and the
                                    reply (JSON) when there is one

The handler runs in this process (sim-provider kills it at its limit); its
own stdout goes to stderr, so that only the result reaches the provider."""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from simlib import bus  # noqa: E402


def list_objects():
    objs, errors = bus.load_modules()
    for text in errors:
        sys.stderr.write(text)
    for name, obj in objs.items():
        print(name, *obj.methods)


def call(name, method):
    result = os.fdopen(os.dup(1), "w", encoding="utf-8")
    os.dup2(2, 1)
    objs, errors = bus.load_modules()
    obj = objs.get(name)
    code, reply = bus.NOT_FOUND, None
    if obj is None:
        for text in errors:
            sys.stderr.write(text)
    elif method not in obj.methods:
        code = bus.METHOD_NOT_FOUND
    else:
        try:
            args = json.loads(sys.stdin.read() or "{}")
            code, reply = obj.call(method, args)
        except ValueError:
            code = bus.INVALID_ARGUMENT
    result.write("%d\n" % code)
    if reply is not None:
        result.write(json.dumps(reply))
    result.close()


if __name__ == "__main__":
    if sys.argv[1:2] == ["list"]:
        list_objects()
    elif len(sys.argv) == 4 and sys.argv[1] == "call":
        call(sys.argv[2], sys.argv[3])
    else:
        sys.exit("usage: provider.py list | call OBJECT METHOD")
