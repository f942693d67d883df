# Fails the build when the linked AVX2 object still defines a global symbol
# other than a kernel tagged isa::Avx2: such a symbol could be picked by the
# linker for baseline code. Run with -DNM=<nm> -DOBJECT=<file>.
execute_process(COMMAND ${NM} --defined-only --extern-only ${OBJECT}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm could not read ${OBJECT}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(leaks "")
foreach(line IN LISTS lines)
  if(line AND NOT line MATCHES "3isa4Avx2E")
    list(APPEND leaks "${line}")
  endif()
endforeach()
if(leaks)
  list(JOIN leaks "\n  " text)
  message(FATAL_ERROR "global symbols left in the AVX2 object:\n  ${text}")
endif()
