#pragma once
// Images made against the marker walk: content on which the walks of
// neighbouring candidates run along one chain of markers for up to their
// whole window. The differential test and the scan's benchmark share them.

#include <cstddef>

#include "tests/support/test_support.h"

// Each 512-byte block: a candidate FF D8, a COM segment to offset 10, and,
// inside its payload at offset 6, the COM segment by which the chain from the
// block before arrives; COM segments of 4 bytes to offset 506, and one that
// leaps over the next block's candidate to its offset 6. No walk stands on a
// boundary after its first, and every one runs on to its window's end, but
// where every `end_every`-th block (0: none) ends the chain with FF D9.
Bytes CommentChain(std::size_t size, std::size_t end_every);

// SOI markers one after another, every one a step over for the walk, with an
// end of image here and there.
Bytes SoiRun(std::size_t size, unsigned seed);

// Candidates whose scan headers land at ever other depths in one long stretch
// of entropy-coded data (zeros, stuffed FF 00 pairs, a marker now and then).
Bytes ScanLandings(std::size_t size, unsigned seed);

// Bytes drawn from the marker codes and segment lengths the walk reacts to,
// with a candidate on half the boundaries: many short chains that meet.
Bytes MarkerSoup(std::size_t size, unsigned seed);

// A candidate on every boundary followed by restart markers (FF D0 ... FF D7)
// to the next: entropy-coded data of no length between markers.
Bytes RestartRun(std::size_t size);

// The comment chain's blocks with, between the candidate and the leap to the
// next block, short markers of every kind the walk steps over: runs of
// 4-byte comments, segments of other lengths and codes, scan headers followed
// straight by a marker or by stuffed pairs, restart and SOI markers; one
// block in 64 ends the chain with FF D9.
Bytes SegmentMix(std::size_t size, unsigned seed);

// The comment chain's blocks with, between the candidate and the leap to the
// next block, scan headers followed by a few bytes of entropy-coded data (a
// byte or two, stuffed pairs, restart markers, now and then an FF before any
// other byte: a marker of any code), and runs of markers whose first four
// bytes differ in the lowest bits only (comments of lengths 2 and 3, restart
// markers, SOI markers). One block in 64 ends the chain with FF D9.
Bytes ShortScans(std::size_t size, unsigned seed);

// A candidate with a scan header on every boundary, then stuffed FF 00 pairs
// to the next: a search for the next marker that meets an FF at every step.
Bytes StuffedScan(std::size_t size);
