// What `qvupdate --policy` and `qvupdate --status [--json]` print: the effective settings with
// their sources, and the installation's state for people and for machines.
//
// The keys of --status --json are stable; a value that is not known is null:
//   installation          the installation folder (with a trailing "/")
//   installation_source   what named it ("--installation", "QVUPDATE_INSTALLATION", a file)
//   installation_problem  why it cannot be updated, or null
//   installed_build       the main program's build "a.b.c.d", or null
//   last_check            {"time": ISO 8601 UTC, "result": "up_to_date" | "newer_build" |
//                          "refused" | "failed", "available_build": "a.b.c.d" or null}, or null
//                          when the installation was never checked
//   decisions             {"skipped_build": ..., "later_build": ..., "later_until": ISO 8601}
//   rollback              {"available": true | false}
//   policy                {"file": the policy file or null, "problem": ... or null,
//                          "mode" | "channel" | "pin" | "interval" | "proxy" | "log":
//                            {"value": ..., "source": "policy" | "user" | "settings" |
//                             "default", "file": ... or null}}
//   log_file              the log's file (it rotates into log_file + ".1" and ".2")
//   log_enabled           true | false
#pragma once

// Prints the effective settings, each with where it came from; returns the exit code (2 when
// the policy file holds a bad value).
int PrintPolicy();
// Prints the status, as text or as one JSON object; returns the exit code.
int PrintStatus(bool json);
