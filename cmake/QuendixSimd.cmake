# Instruction-set flags are set per source file, never globally: a file whose
# name ends in _avx2.cpp is compiled with -mavx2, and no other file is; the
# baseline half of an AVX2 class (its constructor and the members that need no
# AVX2, in *_avx2_baseline.cpp) is compiled without it. SSE2 is the x86-64
# baseline and needs no flag.
function(quendix_apply_simd_flags)
  foreach(src IN LISTS ARGN)
    if(src MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-mavx2")
    endif()
  endforeach()
endfunction()
