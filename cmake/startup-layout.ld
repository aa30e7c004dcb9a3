/* The code the C library runs before and after main (.init, .fini) and the
   stubs through which the program calls it (.plt) go in front of the
   program's own code, next to the functions a short command runs, rather
   than in a page of their own after the last function. */
SECTIONS {
  .init : { KEEP (*(SORT_NONE(.init))) }
  .fini : { KEEP (*(SORT_NONE(.fini))) }
  .plt : { *(.plt) *(.iplt) }
} INSERT BEFORE .text;
