// Executing instructions with the trace off allocates nothing. This test program replaces
// the global operator new to count every allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core6502/cmos65c02.h"
#include "core6502/nmos6502.h"
#include "flatMemory.h"

namespace {
std::atomic<long> allocationCount{0};
}

[[gnu::noinline]] void* operator new(std::size_t n) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t n) {
    return operator new(n);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// Every defined opcode of the table once, with operands that keep the program in RAM, then
// a counting loop many times over.
long allocationsWhileRunning(State& s, flatMemory& m) {
    // Loop at $0200: INX ; BNE $0200 ; INY ; JMP $0200
    m.load(0x0200, {0xE8, 0xD0, 0xFD, 0xC8, 0x4C, 0x00, 0x02});
    m.ram[0xFFFE] = 0x00;
    m.ram[0xFFFF] = 0x02;
    const long before = allocationCount.load();
    for (int c = 0; c < 256; c++) {
        if ((*s.opcodes)[size_t(c)].cycles == 0) continue;
        m.ram[0x1000] = uint8_t(c);
        m.ram[0x1001] = 0x10;
        m.ram[0x1002] = 0x20;
        s.reg.setPC(0x1000);
        s.reg.setSP(0xFF);
        s.ExecuteInstruction();
    }
    s.reg.setPC(0x0200);
    for (int i = 0; i < 200000; i++) s.ExecuteInstruction();
    return allocationCount.load() - before;
}

TEST(Allocation, NoneWhileExecutingWithTheTraceOff) {
    flatMemory nm;
    State n = NewNMOS6502(&nm);
    EXPECT_EQ(allocationsWhileRunning(n, nm), 0);

    flatMemory cm;
    State c = NewCMOS65c02(&cm);
    EXPECT_EQ(allocationsWhileRunning(c, cm), 0);

    flatMemory km;
    State k = NewNMOS6502Console(&km);
    k.SetTrace(true);  // never printed, so never formatted
    EXPECT_EQ(allocationsWhileRunning(k, km), 0);
}

TEST(Allocation, TheCounterSeesAllocations) {
    const long before = allocationCount.load();
    std::vector<int> v(10);
    void* p = ::operator new(16);  // a direct call is never elided
    ::operator delete(p);
    EXPECT_GE(allocationCount.load() - before, 1);
    EXPECT_EQ(v.size(), 10u);
}

}  // namespace
