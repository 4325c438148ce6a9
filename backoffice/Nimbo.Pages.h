#pragma once
// The top of the back office: the one routine that knows every page.

// Registers every page of the back office (the shell's, the registrations,
// the business and the niche pages).
void RegisterBackofficePages();
