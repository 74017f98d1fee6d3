#pragma once
// The troubleshooting panel's four controls: run or cancel the checks, fix the connection, send
// and copy the report. They only start and stop the workers; the pump applies what they deliver.

#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

// "Troubleshoot" / "Run again" start the checks; while any work runs the same button stops it. An
// engine that cannot be prepared becomes a result of nine rows that could not be checked.
void press_run_troubleshoot(Tandor& model);
// "Fix connection": only for a repairable failed firewall check, with nothing else running.
void press_repair_network(Tandor& model);
// "Send report": at most once per result, and only with a signed-in account.
void press_send_troubleshoot_report(Tandor& model);
// "Copy report": the last stored result, also while a run is active.
void press_copy_troubleshoot(Tandor& model);

}  // namespace tandor::tray
