// The lockstep tools' way out to the partner (the presence service's co-op messages) and the
// clock of the partner's wait, both replaceable by the tests (sim/lockstep_seam.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/module_log.h"

namespace qel::lockstep {

void SendSessionMessage(const std::string& type, uint32_t frame, const std::string& a,
                        const std::string& b);
void SendTeleport(uint32_t frame, const std::string& to, const std::string& move);
// Whether this machine hosts the running game (the presence service's answer).
bool IsHosting();

uint64_t WaitNowNs();
void WaitSleep1ms();

// The lockstep tools' debug logs, for the tests' echo.
logs::ModuleLog& ResyncLogFile();
logs::ModuleLog& TeleportLogFile();
logs::ModuleLog& ReloadLogFile();
logs::ModuleLog& RenderSyncLogFile();
logs::ModuleLog& ChecksumLogFile();
logs::ModuleLog& RandLogFile();

}  // namespace qel::lockstep
