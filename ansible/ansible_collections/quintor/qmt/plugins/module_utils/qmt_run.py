# -*- coding: utf-8 -*-
# Runs qmt on the managed host and reads what it printed. The modules only
# build qmt's command line and read its JSON; every rule stays in qmt.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

# qmt's exit statuses.
EXIT_OK = 0
EXIT_FAILED = 1
EXIT_USAGE = 2

QMT_PATH_OPTION = dict(type="str", default="qmt")


def qmt_command(module, words):
    """The qmt program (searched on PATH when no path is given) and words."""
    path = module.params["qmt_path"]
    program = module.get_bin_path(path, required=True) if "/" not in path else path
    return [program] + list(words)


def run_qmt(module, words, stdin_text=None):
    """rc, stdout, stderr of one run; stdin_text goes to standard input
    (a line end is added), never onto the command line."""
    command = qmt_command(module, words)
    if stdin_text is None:
        return module.run_command(command)
    return module.run_command(command, data=stdin_text)


def parse_json(text):
    """The document qmt printed, or None when it printed none."""
    try:
        document = json.loads(text)
    except ValueError:
        return None
    return document if isinstance(document, dict) else None


def error_text(stderr, rc):
    """qmt's standard error as the task's message."""
    text = (stderr or "").strip()
    return text if text else "qmt ended with status %d" % rc
