/*
 * CHECK for the C callers of the library (the loaders): a failed condition
 * is printed with a message and counted in g_failures; main answers by it.
 */
#ifndef MUXORA_TESTS_C_CHECK_H
#define MUXORA_TESTS_C_CHECK_H

#include <stdio.h>

static int g_failures = 0;

#define CHECK(cond, ...)                           \
    do {                                           \
        if (!(cond)) {                             \
            fprintf(stderr, "FAILED %s: ", #cond); \
            fprintf(stderr, __VA_ARGS__);          \
            fputc('\n', stderr);                   \
            ++g_failures;                          \
        }                                          \
    } while (0)

#endif
