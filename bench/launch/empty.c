// The cost of a process that does nothing: what any program pays to be
// started and reaped, the floor under the launcher's own work.
int main(void) { return 0; }
