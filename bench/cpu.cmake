# bench_cpu: builds the 6502 workload in bench/cpu6502/ with cc65 for its sim6502 target,
# so that the same program runs under sim65 and on our processor.
find_program(VANTOR_CC65 cc65)
find_program(VANTOR_CA65 ca65)
find_program(VANTOR_LD65 ld65)
find_program(VANTOR_SIM65 sim65)
if(VANTOR_CC65 AND VANTOR_CA65 AND VANTOR_LD65)
  set(cpu6502_dir ${CMAKE_CURRENT_BINARY_DIR}/cpu6502)
  set(cpu6502_program ${cpu6502_dir}/bench.sim)
  add_custom_command(
    OUTPUT ${cpu6502_program}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${cpu6502_dir}
    COMMAND ${VANTOR_CC65} -t sim6502 -O -o ${cpu6502_dir}/bench.s
            ${CMAKE_CURRENT_SOURCE_DIR}/cpu6502/bench.c
    COMMAND ${VANTOR_CA65} -t sim6502 -o ${cpu6502_dir}/bench.o ${cpu6502_dir}/bench.s
    COMMAND ${VANTOR_LD65} -t sim6502 -o ${cpu6502_program} ${cpu6502_dir}/bench.o sim6502.lib
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cpu6502/bench.c
    COMMENT "Building the 6502 benchmark program with cc65"
    VERBATIM)
  add_custom_target(bench_cpu_program DEPENDS ${cpu6502_program})
  add_dependencies(bench_cpu bench_cpu_program)
  target_compile_definitions(bench_cpu PRIVATE VANTOR_CPU_PROGRAM="${cpu6502_program}")
else()
  message(STATUS "cc65 not found: bench_cpu is built without its 6502 program")
endif()
if(VANTOR_SIM65)
  target_compile_definitions(bench_cpu PRIVATE VANTOR_SIM65="${VANTOR_SIM65}")
endif()
