// A console program that does nothing, built as the shipped ones are: what a
// console start costs before any work of opclist.exe's own.
int main() { return 0; }
