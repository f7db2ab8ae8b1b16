#pragma once
// A vendor stereo library for tests: linked into a test program in place of
// the platform stand-in (it defines every call the stand-in does), it
// reports the stereo state a test sets. Calls with a null handle fail.
//
//   test::fake_stereo().activated = true;
//   test::fake_stereo().eye_separation = 0.06f;

namespace torven::test {

struct FakeStereo {
    bool activated = false;
    float eye_separation = 0.0f;
    float separation = 0.0f;  // percent
    float convergence = 0.0f;
    unsigned queries = 0;  // IsActivated calls
};

FakeStereo& fake_stereo();

}  // namespace torven::test
