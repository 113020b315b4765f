// The program itself, its entry point renamed quillsplitMain, so that the whole-run fuzz target
// can call it once per input like a function.
#define main quillsplitMain
#include "Quillsort.cpp"
