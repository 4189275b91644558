// The C library calls that the fault library can make fail, each with the
// errno that its failure sets. Both the library and the runner (which checks
// the names a case gives) are built from this one list:
//   #define X(name, error) ...
//   CLICORPUS_FAULTABLE(X)
#pragma once

#define CLICORPUS_FAULTABLE(X)                                                                                  \
    X(malloc, ENOMEM) X(calloc, ENOMEM) X(realloc, ENOMEM) X(strdup, ENOMEM)                                    \
    X(fork, EAGAIN) X(system, EAGAIN)                                                                          \
    X(wait, ECHILD) X(waitpid, ECHILD)                                                                         \
    X(read, EIO) X(write, ENOSPC)                                                                              \
    X(fread, EIO) X(fgets, EIO) X(fgetc, EIO) X(getc, EIO) X(getchar, EIO)                                     \
    X(fwrite, ENOSPC) X(fputs, ENOSPC) X(fputc, ENOSPC) X(putc, ENOSPC) X(putchar, ENOSPC) X(puts, ENOSPC)     \
    X(fclose, EIO) X(tempnam, EEXIST)
