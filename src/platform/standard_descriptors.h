// The three standard descriptors, made sure of at start. A host may run the program with
// one of them closed; the next file opened would then take its number, and the screen
// text written to standard output would land in that file.
#ifndef MORVELIX_PLATFORM_STANDARD_DESCRIPTORS_H_
#define MORVELIX_PLATFORM_STANDARD_DESCRIPTORS_H_

namespace morvelix {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before anything else is
// opened: false when one of them could not be filled (the program then must not go on).
bool open_missing_standard_descriptors();

}  // namespace morvelix

#endif  // MORVELIX_PLATFORM_STANDARD_DESCRIPTORS_H_
