/* Layout of the optimised Linux program (CMakeLists.txt,
   quillforge_link_runtime), for a short command to touch few pages.

   The code the C library runs before and after main (.init, .fini) and the
   stubs through which the program calls it (.plt) go in front of the
   program's own code, next to the functions a short command runs, rather
   than in a page of their own after the last function. */
SECTIONS {
  .init : { KEEP (*(SORT_NONE(.init))) }
  .fini : { KEEP (*(SORT_NONE(.fini))) }
  .plt : { *(.plt) *(.iplt) }
} INSERT BEFORE .text;

/* The big zero-filled buffers, by link name, go after the rest of the
   zero-filled data. The small variables then share a page with the
   initialised data and with the C library's copy of __libc_single_threaded,
   both of which the loader writes at every start, and the output buffer
   starts on that page too. A name that no longer exists matches nothing: its
   buffer stays among the small variables, which then take a page more. */
SECTIONS {
  .bss.big (NOLOAD) : {
    *(.bss._ZN2qf8platform12_GLOBAL__N_19g_out_bufE)
    *(.bss._ZN12_GLOBAL__N_113static_memoryE)
    *(.bss._ZN12_GLOBAL__N_17reserveE)
    *(.bss._ZN2qf8platform12_GLOBAL__N_19temp_pathE)
    *(.bss._ZN2qf8platform12_GLOBAL__N_113saved_actionsE)
  }
} INSERT AFTER .bss;
