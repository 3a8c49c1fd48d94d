"""The bus side of the object modules (sim/objects/*.py): status codes, the
error raised by handlers, and the loader of the modules, whose objects
sim-provider puts on the router's real bus (simlib/provider.py)."""

import importlib.util
import os
import sys

OK = 0
INVALID_COMMAND = 1
INVALID_ARGUMENT = 2
METHOD_NOT_FOUND = 3
NOT_FOUND = 4
NO_RESPONSE = 5
PERMISSION_DENIED = 6
TIMEOUT = 7
NOT_SUPPORTED = 8
UNKNOWN = 9
UNKNOWN_ERROR = UNKNOWN
CONNECTION_FAILED = 10
PARSE_ERROR = 12


def read_text(path):
    """The text of a test's control or reply file, or None when there is none."""
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


SIM_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OBJECTS_DIR = os.path.join(SIM_DIR, "objects")


class UbusError(Exception):
    """Raised by a handler: the call fails with `code`. A handler that has
    already sent a reply before failing passes it as `reply`."""

    def __init__(self, code, reply=None):
        super().__init__("bus status %d" % code)
        self.code, self.reply = code, reply


class Context:
    """What a handler gets besides its arguments."""

    def __init__(self, module, obj, method):
        self.module, self.object, self.method = module, obj, method
        self.state_root = os.environ.get("ORV_SIM_STATE", "/var/run/sim")
        self.state_dir = os.path.join(self.state_root, module)
        self.sim_dir = SIM_DIR


class ModuleObject:
    def __init__(self, module, name, methods):
        self.module, self.name, self.methods = module, name, methods

    def call(self, method, args):
        """-> (status, reply dict or None). Any failure but UbusError is
        Unknown error, with the traceback on stderr."""
        ctx = Context(self.module, self.name, method)
        os.makedirs(ctx.state_dir, exist_ok=True)
        try:
            reply = self.methods[method](args, ctx)
            if reply is not None and not isinstance(reply, dict):
                raise TypeError("handler returned %r, not a dict" % type(reply).__name__)
            return OK, reply
        except UbusError as e:
            return e.code, e.reply
        except Exception:
            import traceback
            traceback.print_exc()
            return UNKNOWN, None


def load_modules(objects_dir=OBJECTS_DIR):
    """-> ({object name: ModuleObject}, [load error texts]); first module in
    name order wins a name."""
    found, errors = {}, []
    if SIM_DIR not in sys.path:
        sys.path.insert(0, SIM_DIR)
    try:
        files = sorted(f for f in os.listdir(objects_dir) if f.endswith(".py") and not f.startswith("_"))
    except OSError:
        files = []
    for f in files:
        mod_name = f[:-3]
        try:
            spec = importlib.util.spec_from_file_location("simobjects." + mod_name,
                                                          os.path.join(objects_dir, f))
            mod = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(mod)
            for name, methods in mod.objects().items():
                found.setdefault(name, ModuleObject(mod_name, name, dict(methods)))
        except Exception:
            import traceback
            errors.append("%s: %s" % (f, traceback.format_exc()))
    return found, errors
