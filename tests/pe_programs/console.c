/* A Windows console program that does nothing: a real PE fixture of the tests. */
int main(void) { return 0; }
