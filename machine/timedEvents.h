// Devices that ask to be called at a cycle: a VIA's timer that raises IRQ when it runs out,
// for one. The run loops stop the processor at the next such cycle and call the device
// there. With none registered a run costs one test a batch.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

class timedEventSource {
  public:
    static constexpr uint64_t never = UINT64_MAX;
    virtual ~timedEventSource() = default;
    // The first cycle after `now` at which the device wants to be called, or never.
    virtual uint64_t nextEvent(uint64_t now) = 0;
    // The processor has reached a cycle asked for by one of the devices (or passed it by the
    // end of the instruction that reached it); a device whose own cycle has not come does
    // nothing.
    virtual void runEvent(uint64_t now) = 0;
};

class timedEvents {
  public:
    void add(timedEventSource* s) {
        if (std::find(sources.begin(), sources.end(), s) == sources.end()) sources.push_back(s);
        stale = true;
    }
    void remove(timedEventSource* s) {
        sources.erase(std::remove(sources.begin(), sources.end(), s), sources.end());
        stale = true;
    }
    bool empty() const { return sources.empty(); }
    // The first cycle any device asks for, or never. Asked once, then kept until that cycle
    // comes, a device is called, or changed() says that a device's cycle may have moved.
    uint64_t next(uint64_t now) {
        if (stale || now >= due) {
            due = timedEventSource::never;
            for (timedEventSource* s : sources) due = std::min(due, s->nextEvent(now));
            stale = false;
        }
        return due;
    }
    // A device was accessed in a way that may move its next cycle.
    void changed() { stale = true; }
    // Calls the devices: those whose cycle has come act.
    void run(uint64_t now) {
        for (timedEventSource* s : sources) s->runEvent(now);
        stale = true;
    }

  private:
    std::vector<timedEventSource*> sources;
    uint64_t due = timedEventSource::never;
    bool stale = true;
};
