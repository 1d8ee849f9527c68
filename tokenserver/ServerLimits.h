// What the token server gives its clients at most.
#pragma once

// Connections served at once; beyond them, new clients wait to be accepted.
#define QXKS_MAX_THREADS 1000
// Connections that one local user may hold at once; more are closed at once.
#define QXKS_MAX_CONNECTIONS_PER_USER 128
// Milliseconds that the rest of a started frame may take to arrive.
#define QXKS_FRAME_TIME_LIMIT_MS 5000
