// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// operator new counted, in every tree (the sanitizers' allocators too): the program that
// links CountedNew.cpp replaces the global operator new and delete. Counted on every
// thread between CountNewEverywhere(true) and (false), and on one thread between
// CountNewOnThisThread(true) and (false) there.

namespace counted {

void CountNewEverywhere(bool on);  // resets the count when turned on
long NewCallsEverywhere();
void CountNewOnThisThread(bool on);  // likewise, for the calling thread
long NewCallsOnThisThread();

}  // namespace counted
