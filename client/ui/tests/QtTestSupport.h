#pragma once

// The process's one application object for the user-interface tests, on
// Qt's offscreen platform (no display needed), made at the first call.
namespace clientUiTest {

void ensureApplication();

}  // namespace clientUiTest
