// Load and unload of libvornic.so. The process-attach work (debug log,
// platform start-up) runs from here once it exists; schema registration runs
// earlier, from the static initialisers of the generated code.
