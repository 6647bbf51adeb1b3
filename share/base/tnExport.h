#pragma once

// Every module is built with hidden visibility; what another module may call or
// catch carries this mark.
#define TN_EXPORT __attribute__((visibility("default")))
