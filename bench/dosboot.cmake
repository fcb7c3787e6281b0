# bench_dosboot reads the real firmware and the DOS 3.3 master in place and builds the
# machine with MainApple; it needs nothing beyond the core library.
