// The reader session: open, wait for a card, magnetic stripe, card release.
#pragma once

// 1 when start-up may go on, 0 when the reader was not opened.
int Open_CardReader();
// 0 when a card is present; -1 when there is no way to wait for one (or the
// wait was stopped by shut-down).
int Wait_Card();
void Release_Card();
