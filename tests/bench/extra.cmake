# The benchmark programs' command lines are tested on the built programs.
if(VANTOR_BENCH)
  add_dependencies(test_bench bench_cpu bench_debugger bench_diskwrite bench_dosboot bench_hdboot bench_headless
    bench_machine bench_prompt bench_romFolder bench_state bench_video)
endif()
