"""A host of a gateway module written with ctypes: loads the module by file
name, binds the ten exports and drives them with a CFUNCTYPE callback against
a front of the simulated broker.  What the module answers where plug-ins
differ comes as EXPECT, a JSON object; a step whose name it leaves out is
not taken.  With FAKE, the fixed results ("fixed") are first taken on the
module and on that plug-in, which must agree.

usage: ctypes_host.py MODULE FOLDER ACCOUNT_PACK SERVER_PACK TIMEOUT_S RECONNECT_S EXPECT [FAKE]
RECONNECT_S bounds the wait for kind 1 after COM_DisConnect and COM_Connect.
Prints one line per failed check and exits 1 when any failed."""
import ctypes
import json
import sys
import threading
import time

module, folder, account_file, server_file, timeout, reconnect, expect = sys.argv[1:8]
fake = sys.argv[8] if len(sys.argv) > 8 else None
timeout = float(timeout)
reconnect = float(reconnect)
expect = json.loads(expect)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int)
SIG = {
    "COM_Initialize": [ctypes.c_char_p],
    "COM_Create": [],
    "COM_Delete": [ctypes.c_int],
    "COM_SetData": [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int],
    "COM_GetData": [ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int],
    "COM_Connect": [ctypes.c_int],
    "COM_Send": [ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int],
    "COM_DisConnect": [ctypes.c_int],
    "COM_SetCallBack": [CALLBACK],
    "COM_Release": [],
}
UNKNOWN_CALLS = [("COM_SetData", (1, b"", 0)), ("COM_GetData", (1, None, 0)), ("COM_Connect", ()),
                 ("COM_Send", (1, 256, b"", 0)), ("COM_DisConnect", ()), ("COM_Delete", ())]


def bind(path):
    lib = ctypes.CDLL(path, mode=ctypes.RTLD_LOCAL)
    f = {}
    for name, args in SIG.items():
        fn = getattr(lib, name)
        fn.argtypes = args
        fn.restype = ctypes.c_int
        f[name] = fn
    return f


reports = []
lock = threading.Lock()


def on_report(handle, kind, data, length):
    with lock:
        reports.append((handle, kind, length, threading.get_ident()))
    return 0


callback = CALLBACK(on_report)
account = open(account_file, "rb").read()
servers = open(server_file, "rb").read()


def wait_for(pred, within=None):
    end = time.monotonic() + (timeout if within is None else within)
    while time.monotonic() < end:
        with lock:
            if pred():
                return True
        time.sleep(0.01)
    return False


def fixed_results(f):
    """The results that do not depend on a front; handles as their sign."""
    out = []

    def note(name, value):
        out.append((name, value))
        return value

    note("Initialize('')", f["COM_Initialize"](b""))
    note("Initialize", f["COM_Initialize"](folder.encode()))
    note("SetCallBack", f["COM_SetCallBack"](callback))
    h = f["COM_Create"]()
    h2 = f["COM_Create"]()
    h3 = f["COM_Create"]()
    note("handles positive and distinct", h > 0 and h2 > 0 and h3 > 0 and len({h, h2, h3}) == 3)
    unknown = max(h, h2, h3) + 1000
    for name, args in UNKNOWN_CALLS:
        note(name + " unknown", f[name](unknown, *args))
    note("SetData 4", f["COM_SetData"](h, 4, account, len(account)))
    note("SetData 3", f["COM_SetData"](h, 3, b"", 0))
    note("SetData 1", f["COM_SetData"](h, 1, servers, len(servers)))
    note("SetData 7 junk", f["COM_SetData"](h, 7, b"junk", 4))
    note("DisConnect never connected", f["COM_DisConnect"](h))
    note("Delete", f["COM_Delete"](h3))
    note("Delete again", f["COM_Delete"](h3))
    h4 = f["COM_Create"]()
    note("Release with three", f["COM_Release"]())
    for x in (h, h2, h4):
        note("Connect after Release", f["COM_Connect"](x))
    note("SetCallBack null", f["COM_SetCallBack"](CALLBACK()))
    return out


f = bind(module)
if fake:
    mine = fixed_results(f)
    theirs = fixed_results(bind(fake))
    for (name, a), (_, b) in zip(mine, theirs):
        check(a == b, "%s: module %r, fake %r" % (name, a, b))
    want = expect.get("fixed", {})
    for name, value in mine:
        if name in want:
            check(value == want[name], "%s is %d (got %r)" % (name, want[name], value))


def step(name, got, what):
    """Checks got against the expectation name; absent, nothing is checked."""
    if name in expect:
        check(got == expect[name], "%s is %d (got %r)" % (what, expect[name], got))


if "Initialize('')" in expect:
    step("Initialize('')", f["COM_Initialize"](b""), "COM_Initialize('')")
if "Create before Initialize" in expect:
    step("Create before Initialize", f["COM_Create"](), "COM_Create before COM_Initialize")
check(f["COM_Initialize"](folder.encode()) == 1, "COM_Initialize is 1")
step("SetCallBack", f["COM_SetCallBack"](callback), "COM_SetCallBack")
h = f["COM_Create"]()
check(h > 0, "COM_Create gives a positive handle")
h2 = None
if expect.get("second handle"):
    h2 = f["COM_Create"]()
    check(h2 > 0 and h2 != h, "a second handle differs")
for name, args in UNKNOWN_CALLS if "unknown" in expect else []:
    want = expect["unknown"][name]
    check(f[name](9999, *args) == want, "%s of an unknown handle is %d" % (name, want))
step("SetData 4", f["COM_SetData"](h, 4, account, len(account)), "COM_SetData(4)")
if "SetData 3" in expect:
    step("SetData 3", f["COM_SetData"](h, 3, b"", 0), "COM_SetData(3)")
step("SetData 1", f["COM_SetData"](h, 1, servers, len(servers)), "COM_SetData(1)")
n = f["COM_GetData"](h, 1, None, 0)
check(n > expect["GetData longer than"], "COM_GetData length")
buf = ctypes.create_string_buffer(max(n, 1))
check(f["COM_GetData"](h, 1, buf, n - 1) == -1, "COM_GetData one byte short is -1")
check(f["COM_GetData"](h, 1, buf, n) == n, "COM_GetData copies its length")
check(buf.raw[:1] == b"!", "COM_GetData gives packages")
if "DisConnect never connected" in expect:
    step("DisConnect never connected", f["COM_DisConnect"](h), "COM_DisConnect never connected")

check(f["COM_Connect"](h) == 1, "COM_Connect is 1")
check(wait_for(lambda: any(r[0] == h and r[1] == 1 for r in reports)), "kind 1 from the stand-in")
with lock:
    before = len(reports)
check(f["COM_Connect"](h) == 1, "a second COM_Connect is 1")
with lock:
    again = reports[before:]
check(any(r[1] == 1 and r[3] == threading.get_ident() for r in again),
      "the second connect reports kind 1 on the calling thread")
step("DisConnect", f["COM_DisConnect"](h), "COM_DisConnect")
# The same instance connects again after its disconnect.
with lock:
    connects = sum(1 for r in reports if r[0] == h and r[1] == 1)
check(f["COM_Connect"](h) == 1, "COM_Connect after COM_DisConnect is 1")
check(wait_for(lambda: sum(1 for r in reports if r[0] == h and r[1] == 1) > connects, reconnect),
      "kind 1 again within %.1f s of COM_Connect after COM_DisConnect" % reconnect)
step("DisConnect", f["COM_DisConnect"](h), "COM_DisConnect after the reconnect")
check(f["COM_Delete"](h) == 1, "COM_Delete is 1")
check(f["COM_Delete"](h) == 0, "COM_Delete again is 0")
step("Release", f["COM_Release"](), "COM_Release")
if h2 is not None:
    check(f["COM_Delete"](h2) == 0, "COM_Release deleted the second")
if "Create after Release" in expect:
    step("Create after Release", f["COM_Create"](), "COM_Create after COM_Release")
sys.exit(1 if failures else 0)
