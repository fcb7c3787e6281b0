# bench_debugger runs bench_cpu's 6502 program, built by cpu.cmake.
if(TARGET bench_cpu_program)
  add_dependencies(bench_debugger bench_cpu_program)
  target_compile_definitions(bench_debugger PRIVATE VANTOR_CPU_PROGRAM="${cpu6502_program}")
endif()
