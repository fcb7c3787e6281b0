// Placeholder: the ProDOS MLI call tracer comes with the block-storage work.
#pragma once

class Apple2;

class traceProDOS {
public:
    explicit traceProDOS(Apple2* a) : a(a) {}
    void inspect() {}

private:
    [[maybe_unused]] Apple2* a;
};
