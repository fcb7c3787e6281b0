// Machine states: the whole machine at one instant in one file, and back.
//
// A state holds the start-up configuration that builds the same machine (model, ROM names,
// the cards in their slots, the RAMWorks size, the images in the drives), then the processor,
// every memory bank, the soft-switch status bytes, the decoder's bank flags, each card's own
// registers and RAM, the Disk II drives' heads, motors, latches and the rotation of their
// media, the speed settings and the No-Slot-Clock's progress.
//
// File layout, every integer little-endian:
//   8 bytes   magic "VTSTATE\n"
//   u32       version (stateVersion)
//   u64       length of the content
//   content   sections: 4-byte tag, u64 length, that many bytes; since version 3 the bytes
//             are the section's length before compression (u64) and its bytes in runs of
//             at most 1 MB, each a kind byte (0 stored, 1 zlib deflate), a u32 length and
//             that many bytes
//   u32       zlib crc32 of the content
//
// Disk images are named by path and read from their files when a state is restored; they
// are written back (flushed) before a state is saved so that the files match the state. A
// floppy whose writes cannot reach its file (a NIB image, an image of the store, one
// locked by another program) has its disk bytes kept in the state instead.
//
// Since version 2 the state records each image file's size and CRC-32 at the save. A
// restore opens only the images recorded; one that no longer matches its record (or any
// image of a version 1 state) is used read-only, its changes kept in memory, with a notice
// on standard error. A state never names an image of the network, nor a scratch copy of
// vantorrun's -discardWrites: such a machine's state is not saved.
//
// Since version 4 the processor's section also holds its interrupt lines, the latched NMI,
// whether it waits (WAI) or is stopped (STP), and the instruction whose IRQ poll sees I as
// it was; a state of an earlier version restores them as after a reset, no line held.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "machine/stateStream.h"

class Apple2;

constexpr uint32_t stateVersion = 4;
// A state file is refused unread above this size: 16 MB of RAMWorks, the Memory Expansion
// card's megabyte and two floppies' disk bytes need less than a third of it.
constexpr uint64_t maxStateBytes = uint64_t(64) << 20;

// The state of the machine as file content. Commits the cards' pending disk writes first.
std::vector<uint8_t> EncodeMachineState(Apple2& a);
// Writes the state of `a` into `fileName`, through a new temporary file beside it that is
// synced and renamed over it. A name that leads to one of the machine's images is refused.
// Throws stateError with the message.
void SaveMachineState(Apple2& a, const std::string& fileName);

// Gives the running machine `a` the state in `content`. The content is checked whole first
// (magic, version, length, checksum, sections, the configuration against the machine's, the
// disk images present); a state that fails is refused with stateError and `a` is left as
// it was.
void ApplyMachineState(Apple2& a, const std::vector<uint8_t>& content);
// ApplyMachineState with the content of a file.
void RestoreMachineState(Apple2& a, const std::string& fileName);

// A new machine built from the configuration of the state in `content` (or in a file),
// holding that state; it runs on from there without a power-on reset. Throws stateError.
std::unique_ptr<Apple2> NewMachineFromState(const std::vector<uint8_t>& content);
std::unique_ptr<Apple2> LoadMachineState(const std::string& fileName);

// The whole file, or stateError naming it: only a regular file of at most maxStateBytes.
std::vector<uint8_t> readStateFile(const std::string& fileName);
