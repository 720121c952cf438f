// The time-out scan of plug-in sessions.  A plug-in session has no receive
// thread, so one thread of the library ("yz_plugscan") runs the scan of
// CYZTradeComm::TimeoutScan for every plug-in session that has connected or
// sent: about once a second (a real-time wait), each session's requests
// that waited longer than its time-out / 100 seconds are reported through
// OnReqTimeout and renewed, here or, while a report of the session's
// plug-in runs, by that report's thread once it has delivered
// (CYZTradeComm::PluginTimeoutScan).  The ages come from the platform's
// clock, so a fake clock moves them.
//
// The thread starts with the first session watched and stops at Stop
// (COM_Cleanup); it is never joined at process end.  Sessions are held by
// weak reference: a pass takes a strong one for the session it scans, and
// holds no lock of the library while the session calls out.  A session's
// shutdown waits until a scan of it on this thread has ended (unless it is
// shut down from inside that scan's callback).
#pragma once

#include <cstdint>
#include <memory>

namespace yz::comm {

class CYZTradeComm;

namespace plugin_scan {

// Adds the session to the scan (once per run of the thread) and starts the
// thread when it does not run: the run's number (above 0), or 0 when the
// thread could not start.
uint64_t Watch(const std::shared_ptr<CYZTradeComm>& session);
// The number of the thread's current run, 0 while it does not run: a
// session watched in this run need not be watched again.
uint64_t Generation();
// Ends the thread (waiting up to 5000 ms unless called on it) and forgets
// every session; a later Watch starts it again.
void Stop();
// Makes the thread run its next pass now.
void WakeNow();
// Passes completed since the process started (for tests: a pass that began
// after a change has seen it once this has grown by two).
uint64_t Passes();
// True while the thread runs.
bool Running();
// True on the scanning thread while it scans session.
bool Scanning(const CYZTradeComm* session);

}  // namespace plugin_scan

}  // namespace yz::comm
