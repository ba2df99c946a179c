// SPDX-License-Identifier: MIT
/* A pass-through libintl for the Windows GTK build: every lookup returns the
 * message it was given, so the libraries show their untranslated (English)
 * texts. GLib and GTK only need the functions to exist; the window's own
 * texts do not go through gettext.
 *
 * The format_arg attributes let the compiler check a translated string's
 * format against the caller's arguments, as it does with the real header;
 * without them -Wformat-nonliteral warnings stop builds that use -Werror. */
#ifndef ES_LIBINTL_H
#define ES_LIBINTL_H

#include <locale.h>

#ifndef LC_MESSAGES
#define LC_MESSAGES 1729
#endif

#ifdef __cplusplus
extern "C" {
#endif

char *gettext(const char *msgid) __attribute__((format_arg(1)));
char *dgettext(const char *domain, const char *msgid) __attribute__((format_arg(2)));
char *dcgettext(const char *domain, const char *msgid, int category) __attribute__((format_arg(2)));
char *ngettext(const char *msgid, const char *msgid_plural, unsigned long n)
    __attribute__((format_arg(1))) __attribute__((format_arg(2)));
char *dngettext(const char *domain, const char *msgid, const char *msgid_plural, unsigned long n)
    __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *dcngettext(const char *domain, const char *msgid, const char *msgid_plural, unsigned long n,
                 int category) __attribute__((format_arg(2))) __attribute__((format_arg(3)));
char *textdomain(const char *domain);
char *bindtextdomain(const char *domain, const char *dirname);
char *bind_textdomain_codeset(const char *domain, const char *codeset);

#ifdef __cplusplus
}
#endif

#endif
