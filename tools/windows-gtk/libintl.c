// SPDX-License-Identifier: MIT
/* The pass-through libintl described in libintl.h. */
#include "libintl.h"

#include <string.h>

// Returns the caller's own strings as the translations, ignoring domain and category; the plural
// lookups share the choice made in ngettext. The only state is this buffer, which textdomain alone
// reads and writes, so changing the domain never affects a lookup.
static char current_domain[256] = "messages";

char *gettext(const char *msgid) { return (char *)msgid; }

char *dgettext(const char *domain, const char *msgid)
{
    (void)domain;
    return (char *)msgid;
}

char *dcgettext(const char *domain, const char *msgid, int category)
{
    (void)domain;
    (void)category;
    return (char *)msgid;
}

char *ngettext(const char *msgid, const char *msgid_plural, unsigned long n)
{
    // English plural rule: 1 picks msgid, while 0 or 5 picks msgid_plural.
    return (char *)(n == 1 ? msgid : msgid_plural);
}

char *dngettext(const char *domain, const char *msgid, const char *msgid_plural, unsigned long n)
{
    (void)domain;
    return ngettext(msgid, msgid_plural, n);
}

char *dcngettext(const char *domain, const char *msgid, const char *msgid_plural, unsigned long n,
                 int category)
{
    (void)domain;
    (void)category;
    return ngettext(msgid, msgid_plural, n);
}

/* Remembers the domain as the real one does; NULL asks for the current one. */
char *textdomain(const char *domain)
{
    // The terminator must fit too, so 255 characters is the longest name stored; a longer one
    // leaves the old domain in place.
    if (domain != NULL && strlen(domain) < sizeof current_domain) {
        strcpy(current_domain, domain);
    }
    return current_domain;
}

char *bindtextdomain(const char *domain, const char *dirname)
{
    (void)domain;
    // No binding is kept, so a NULL dirname returns NULL even after an earlier call gave a
    // directory.
    return (char *)dirname;
}

char *bind_textdomain_codeset(const char *domain, const char *codeset)
{
    (void)domain;
    return (char *)codeset;
}
