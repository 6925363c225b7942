"""The "generation-capabilities" command: the four families with what this
runtime admits of each, and for one probed executable a preflight verdict.

A family's admission names the executable the runtime itself would run: the
one its consumer configuration names, or else the first found in the usual
folders. It is the same whatever executable is probed, so a plain probe and a
probe of one tool describe every family identically.
"""

import os
import time

from . import admission, consumer, families

SCHEMA_VERSION = 1
GENERATION_SCHEMAS = [2, 3]
PROBE_BUDGET = 6.0

UNVERIFIED = {"status": "unverified", "admitted_version": None, "executable_sha256": None,
              "recipe_sha256": None, "parser_sha256": None, "evidence_sha256": None}


def _own_executable(family, consumer_dir, environment):
    """The executable the runtime would run for the family, or None."""
    try:
        return consumer.load(consumer_dir, family.id).executable
    except consumer.Missing:
        pass
    except consumer.Invalid:
        return None
    for folder in families.search_folders(environment):
        candidate = os.path.join(folder, family.id)
        try:
            admission.inspect(candidate)
            return candidate
        except (admission.Missing, admission.NotExecutable):
            continue
    return None


def _admission(family, consumer_dir, environment, signals, cache, deadline):
    if not family.available:
        return dict(UNVERIFIED)
    executable = _own_executable(family, consumer_dir, environment)
    if executable is None or time.monotonic() >= deadline:
        return dict(UNVERIFIED)
    try:
        admitted = admission.admit(executable, environment, signals, cache, deadline)
    except (admission.Missing, admission.NotExecutable):
        return dict(UNVERIFIED)
    if not admitted.verified:
        return dict(UNVERIFIED)
    return {
        "status": "verified",
        "admitted_version": admitted.version,
        "executable_sha256": admitted.sha256,
        "recipe_sha256": family.recipe_sha256(),
        "parser_sha256": family.parser_sha256(),
        "evidence_sha256": admitted.evidence_sha256,
    }


def _preflight(family, record, probed, cache):
    try:
        _, digest = admission.digest_of(probed, cache)
    except admission.Missing:
        return {"cli": family.id, "status": "missing", "executable_sha256": None}
    except admission.NotExecutable:
        return {"cli": family.id, "status": "invalid_executable", "executable_sha256": None}
    if not family.available:
        return {"cli": family.id, "status": "invalid_executable", "executable_sha256": None}
    admitted = record["admission"]
    if admitted["status"] != "verified":
        status = "admission_unverified"
    elif admitted["executable_sha256"] == digest:
        status = "compatible"
    else:
        status = "invalid_executable"
    return {"cli": family.id, "status": status, "executable_sha256": digest}


def run(consumer_dir, environment, signals, probed_cli=None, probed_executable=None):
    deadline = time.monotonic() + PROBE_BUDGET
    cache = admission.Cache(consumer_dir)
    try:
        records = {}
        for family in families.FAMILIES.values():
            records[family.id] = family.record(
                _admission(family, consumer_dir, environment, signals, cache, deadline))
            if signals.stop_requested:
                return None
        preflight = None
        if probed_cli is not None:
            preflight = _preflight(families.FAMILIES[probed_cli], records[probed_cli], probed_executable, cache)
    finally:
        cache.close()
    return {
        "schema_version": SCHEMA_VERSION,
        "generation_schemas": GENERATION_SCHEMAS,
        "families": list(records.values()),
        "preflight": preflight,
    }
