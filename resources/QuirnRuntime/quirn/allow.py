"""The "allow" command: grants a project folder to one agent tool by adding it
to the tool's "allowed_roots", and answers with the allow reply."""

import os

from . import consumer, families, files, wire


def _text(word):
    # A command-line word that is not UTF-8 cannot be echoed as it came; the
    # caller compares bytes and refuses the stand-in.
    return word.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def _reply(cli, project, status, grant_saved, error_code=None):
    return {
        "schema_version": 1,
        "cli": _text(cli),
        "project_dir": _text(project),
        "status": status,
        "grant_saved": grant_saved,
        "error_code": error_code,
    }


def failed(cli, project, code, exit_status=1, grant_saved=False):
    return _reply(cli, project, "failed", grant_saved, code), exit_status


def run(consumer_dir, cli, project, confirmed, signals):
    if cli not in families.FAMILIES:
        return failed(cli, project, "unknown_cli", 2)
    if not confirmed:
        return failed(cli, project, "confirmation_required", 2)
    if not families.FAMILIES[cli].available:
        return failed(cli, project, "cli_unavailable")
    # A grant names an existing folder by its canonical path, as the
    # application names projects, so the roots it reads back match.
    if _text(project) != project or not wire.canonical_project_path(project) or os.path.realpath(project) != project \
            or not os.path.isdir(project):
        return failed(cli, project, "project_invalid")
    if signals.stop_requested:
        return failed(cli, project, "cancelled")
    try:
        status = consumer.add_root(consumer_dir, cli, project)
    except consumer.Missing:
        return failed(cli, project, "consumer_config_missing")
    except consumer.Invalid:
        return failed(cli, project, "consumer_config_invalid")
    except consumer.GrantLimit:
        return failed(cli, project, "grant_limit")
    except consumer.DurabilityUnknown:
        return failed(cli, project, "grant_unconfirmed", grant_saved=True)
    except files.Unsafe:
        return failed(cli, project, "grant_write_failed")
    return _reply(cli, project, status, True), 0
