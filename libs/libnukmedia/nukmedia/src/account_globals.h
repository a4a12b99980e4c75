#pragma once
// The account table: which account object holds which stack account, read and changed on the
// SIP stack's thread only. Made by the system once its stack runs and dropped at its shutdown
// (after the stack's callbacks were detached): the accounts left no longer name a stack account.

namespace nukMedia {

class CSystem;

void createAccountGlobals(CSystem* system);
void destroyAccountGlobals();

} // namespace nukMedia
