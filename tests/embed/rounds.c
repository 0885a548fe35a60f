/* Runs each argument as a Python script in a runtime of its own: Py_Initialize,
 * the script, Py_FinalizeEx, then the next argument in a new runtime, as a
 * program that embeds Python may do. Exits with 0 when every script ran to its
 * end, with 10 + n when the script of round n raised, 20 + n when its
 * finalisation failed. The interpreter finds its modules through PYTHONHOME
 * and PYTHONPATH. */
#include <Python.h>
#include <stdio.h>

int main(int argc, char** argv) {
  for (int round = 1; round < argc; ++round) {
    Py_Initialize();
    const int raised = PyRun_SimpleString(argv[round]) != 0;
    fflush(stdout);
    if (Py_FinalizeEx() < 0) return 20 + round;
    if (raised) return 10 + round;
  }
  return 0;
}
