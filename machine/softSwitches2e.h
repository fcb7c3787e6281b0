// The soft switches the Apple IIe adds: the MMU memory switches, the IOU display switches
// and the status reads.
#pragma once

#include <cstdint>
#include <string>

#include "machine/ioC0Page.h"
#include "machine/memoryManager.h"

// At addressClear a write handler name+"OFF" clearing the memory-manager flag, at addressSet
// one name+"ON" setting it, at addressGet a read handler `name` returning ssFromBool(flag).
void addSoftSwitchesMmu(ioC0Page& io, uint8_t addressClear, uint8_t addressSet, uint8_t addressGet,
                        bool memoryManager::*flag, const std::string& name);
// The same three registrations for status byte `ioFlag`.
void addSoftSwitchesIou(ioC0Page& io, uint8_t addressClear, uint8_t addressSet, uint8_t addressGet,
                        uint8_t ioFlag, const std::string& name);

// Registers the IIe additions (after addApple2SoftSwitches) and turns SLOTC3ROM off.
void addApple2ESoftSwitches(ioC0Page& io);
