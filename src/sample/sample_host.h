// A sample host to try the program on: a small BBS host tree, every file
// built here byte by byte. Drive C: stands for the host directory, so the program is run
// there with MORVELIX_DRIVE_C set to it.
//
// What it holds: a caller of security 10 with 12 uploads, 340 KB uploaded and 25 KB today;
// a day-header log C:\RA\RA.LOG; five areas: C:\UP (the upload directory), C:\FILES\GAMES
// (GAME.ARJ, 5000 bytes), C:\FILES\TEXT (NOTES.ZIP), C:\SYSOP at security 100
// (BBSLIST.ARJ) and C:\CDROM, whose directory is absent; a stamp of Thu Jan 03 14:05:09 1991;
// and since then in the log the uploads GAME.ZIP (a duplicate of GAME.ARJ) and BBSLIST.ZIP
// (unique to this caller), with NOTES.TXT uploaded before the stamp.
#ifndef MORVELIX_SAMPLE_SAMPLE_HOST_H_
#define MORVELIX_SAMPLE_SAMPLE_HOST_H_

#include <filesystem>
#include <string>

namespace morvelix {

// The drive variable the sample host needs, set to its directory.
inline constexpr char kSampleDriveVariable[] = "MORVELIX_DRIVE_C";

// Writes the sample host into `directory`, made when missing: false, with `error` saying
// why, when a file cannot be written or the directory already holds anything (a real host
// is never written over).
bool write_sample_host(const std::filesystem::path& directory, std::string& error);

}  // namespace morvelix

#endif  // MORVELIX_SAMPLE_SAMPLE_HOST_H_
