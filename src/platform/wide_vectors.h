// For the few loops that pass over every byte of a block: on x86-64 each is built twice,
// for the baseline instruction set and for AVX2, and the loader picks the one the machine
// runs, so that the compiler's vector code takes 32 bytes at a step where it can.
#ifndef MORVELIX_PLATFORM_WIDE_VECTORS_H_
#define MORVELIX_PLATFORM_WIDE_VECTORS_H_

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && defined(__ELF__)
#define MORVELIX_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define MORVELIX_WIDE_VECTORS
#endif

#endif  // MORVELIX_PLATFORM_WIDE_VECTORS_H_
