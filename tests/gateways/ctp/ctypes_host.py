"""A host of YZThostFtdc written with ctypes: loads the module by file name,
binds the ten exports and drives them with a CFUNCTYPE callback against a
CTP front of the simulated broker.

usage: ctypes_host.py MODULE FOLDER ACCOUNT_PACK SERVER_PACK TIMEOUT_S
Prints one line per failed check and exits 1 when any failed."""
import ctypes
import sys
import threading
import time

module, folder, account_file, server_file, timeout = sys.argv[1:6]
timeout = float(timeout)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


lib = ctypes.CDLL(module, mode=ctypes.RTLD_LOCAL)
CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_void_p, ctypes.c_int)
sig = {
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
f = {}
for name, args in sig.items():
    fn = getattr(lib, name)
    fn.argtypes = args
    fn.restype = ctypes.c_int
    f[name] = fn

reports = []
lock = threading.Lock()


def on_report(handle, kind, data, length):
    with lock:
        reports.append((handle, kind, length, threading.get_ident()))
    return 0


callback = CALLBACK(on_report)


def wait_for(pred):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with lock:
            if pred():
                return True
        time.sleep(0.01)
    return False


account = open(account_file, "rb").read()
servers = open(server_file, "rb").read()

check(f["COM_Initialize"](b"") == -1, "COM_Initialize('') is -1")
check(f["COM_Create"]() == -2, "COM_Create before COM_Initialize is -2")
check(f["COM_Initialize"](folder.encode()) == 1, "COM_Initialize is 1")
check(f["COM_SetCallBack"](callback) == 1, "COM_SetCallBack is 1")
h = f["COM_Create"]()
check(h > 0, "COM_Create gives a positive handle")
h2 = f["COM_Create"]()
check(h2 > 0 and h2 != h, "a second handle differs")
for name, args, want in [("COM_SetData", (9999, 1, b"", 0), -1), ("COM_GetData", (9999, 1, None, 0), -1),
                         ("COM_Connect", (9999,), -1), ("COM_Send", (9999, 1, 256, b"", 0), -1),
                         ("COM_DisConnect", (9999,), -1), ("COM_Delete", (9999,), 0)]:
    check(f[name](*args) == want, "%s of an unknown handle is %d" % (name, want))
check(f["COM_SetData"](h, 4, account, len(account)) == -1, "COM_SetData(4) is -1")
check(f["COM_SetData"](h, 3, b"", 0) == -1, "COM_SetData(3) is -1")
check(f["COM_SetData"](h, 1, servers, len(servers)) == -1, "COM_SetData(1) is -1")
n = f["COM_GetData"](h, 1, None, 0)
check(n > 0, "COM_GetData length")
buf = ctypes.create_string_buffer(n)
check(f["COM_GetData"](h, 1, buf, n - 1) == -1, "COM_GetData one byte short is -1")
check(f["COM_GetData"](h, 1, buf, n) == n, "COM_GetData copies its length")
check(buf.raw[:1] == b"!", "COM_GetData gives packages")
check(f["COM_DisConnect"](h) == -1, "COM_DisConnect never connected is -1")

check(f["COM_Connect"](h) == 1, "COM_Connect is 1")
check(wait_for(lambda: any(r[0] == h and r[1] == 1 for r in reports)), "kind 1 from the stand-in")
with lock:
    before = len(reports)
check(f["COM_Connect"](h) == 1, "a second COM_Connect is 1")
with lock:
    again = reports[before:]
check(any(r[1] == 1 and r[3] == threading.get_ident() for r in again),
      "the second connect reports kind 1 on the calling thread")
check(f["COM_DisConnect"](h) == -1, "COM_DisConnect is -1")
check(f["COM_Delete"](h) == 1, "COM_Delete is 1")
check(f["COM_Delete"](h) == 0, "COM_Delete again is 0")
check(f["COM_Release"]() == 1, "COM_Release is 1")
check(f["COM_Delete"](h2) == 0, "COM_Release deleted the second")
check(f["COM_Create"]() == -2, "COM_Create after COM_Release is -2")
sys.exit(1 if failures else 0)
