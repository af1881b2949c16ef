#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: qmt_update
short_description: Run a QUINTOR firmware campaign on a plant network
description:
  - Runs C(qmt update) on the managed host, which must stand on the plant
    network, and returns the campaign's report (C(qmt update --report)).
  - The update password goes to qmt on standard input (C(--password-file -)),
    or qmt reads it from a file on the managed host; it is never put on a
    command line.
  - In check mode it runs C(qmt update --dry-run --format json) instead, with the
    same checks, search, selection and marking; no device is logged into.
    The task is then changed when a device would get new firmware.
  - The task fails when qmt exits with a status other than 0 (a device failed,
    was improper or refused, or qmt refused what it was given), and the report is
    returned then as well.
version_added: "1.0.0"
author:
  - QUINTOR Maintenance Tool developers
options:
  firmware:
    description:
      - The firmware file on the managed host, named C(firmware) plus a
        four-part version and C(.qn), for example C(firmware2_0_0_0.qn).
    type: path
    required: true
  all:
    description:
      - Update every device of the search that can be updated.
      - Give either C(all) or C(addresses).
    type: bool
    default: false
  addresses:
    description:
      - The addresses of the devices to update. An address the search does not
        list is checked and added as the manual add does.
    type: list
    elements: str
    default: []
  no_search:
    description:
      - Skip the search; every address goes through the manual-add check.
        Only with C(addresses).
    type: bool
    default: false
  password:
    description:
      - The update password, for example from an Ansible Vault variable.
        It reaches qmt on standard input only.
      - Give C(password) or C(password_file); check mode needs neither.
    type: str
  password_file:
    description:
      - A file on the managed host whose first line is the update password,
        readable by its owner only.
    type: path
  parallel:
    description:
      - Devices updated at the same time (C(--parallel)). Left out, qmt's
        default holds.
    type: int
  canary:
    description:
      - Devices updated first, alone, before the rest (C(--canary)).
    type: int
  max_failures:
    description:
      - Failed devices after which the campaign stops (C(--max-failures)).
    type: int
  sha256:
    description:
      - The SHA-256 the firmware file must have (C(--sha256)), for example
        from the release notes. A file with another sum is refused before the
        search and no device is contacted.
    type: str
  require_signature:
    description:
      - Refuse a firmware file that no key of qmt's own keyring signed
        (C(--require-signature)); the signature goes beside the file as
        C(FILE.sig), C(FILE.asc) or C(FILE.gpg), or beside a C(SHA256SUMS)
        that lists the file. Left false, the setting C(RequireSignature) of
        the managed host decides.
    type: bool
    default: false
  report:
    description:
      - Where the report is kept on the managed host (mode 0600), for example
        to fetch it afterwards. Left out, it goes to a temporary file that is
        removed once read.
      - A file already at the path (an earlier run's report) is never returned
        as this run's; when qmt writes none, C(report) is not returned.
    type: path
  qmt_path:
    description:
      - The qmt program on the managed host, a path or a name searched on
        C(PATH).
    type: str
    default: qmt
notes:
  - qmt checks every C(SHA256SUMS), C(FILE.sha256) and signature it finds
    beside the firmware file, with or without C(sha256) and
    C(require_signature); copy them with the file (see the fleet playbook).
    The report and the dry run name C(firmwareSha256), C(checksumSource)
    and C(signedBy).
  - C(parallel), C(canary) and C(max_failures) are passed only when set, so the
    module also works with a qmt that does not know them as long as they are
    left out.
  - The update password must match the C(UpdatePassword) setting of qmt on
    the managed host, and the devices take the C(DeviceAdminPassword) setting.
requirements:
  - qmt on the managed host
"""

EXAMPLES = r"""
- name: Copy the firmware to the jump host
  ansible.builtin.copy:
    src: firmware/firmware2_0_0_0.qn
    dest: /var/tmp/qmt/firmware2_0_0_0.qn
    mode: "0600"

- name: Update every device of the plant
  quintor.qmt.qmt_update:
    firmware: /var/tmp/qmt/firmware2_0_0_0.qn
    all: true
    password: "{{ vault_qmt_update_password }}"
    report: /var/tmp/qmt/report.json
  register: campaign

- name: Only the release team's signed file, with the sum of the release notes
  quintor.qmt.qmt_update:
    firmware: /var/tmp/qmt/firmware2_0_0_0.qn
    all: true
    password: "{{ vault_qmt_update_password }}"
    sha256: "{{ release_sha256 }}"
    require_signature: true

- name: Update two devices with the password file of the jump host
  quintor.qmt.qmt_update:
    firmware: /var/tmp/qmt/firmware2_0_0_0.qn
    addresses: [10.201.1.1, 10.201.1.2]
    password_file: /etc/qmt/update-password

- name: What would happen (runs qmt update --dry-run)
  quintor.qmt.qmt_update:
    firmware: /var/tmp/qmt/firmware2_0_0_0.qn
    all: true
  check_mode: true
  register: plan
"""

RETURN = r"""
report:
  description:
    - The campaign's report as qmt wrote it (C(--report)), with C(summary)
      and one record per device whose C(endState) is C(finished),
      C(unverified), C(improper), C(uploaded), C(failed), C(stopped),
      C(not processed) or C(refused). Only C(finished) devices count as
      updated; an C(unverified) one (not found again, or on another release
      after the update) fails the task.
  returned: when the campaign started
  type: dict
dry_run:
  description:
    - In check mode, qmt's dry-run document, with C(summary) and one entry per
      device whose C(action) is C(would update), C(improper version),
      C(not supported) or C(refused).
  returned: in check mode, when qmt got as far as the list
  type: dict
summary:
  description: The campaign's summary (C(report.summary) or C(dry_run.summary)).
  returned: when qmt printed a report or a dry-run list
  type: dict
updated:
  description: The addresses of the devices verified on the new firmware.
  returned: always
  type: list
  elements: str
rc:
  description: qmt's exit status.
  returned: always
  type: int
stdout:
  description: What qmt printed on standard output (the campaign's summary).
  returned: always
  type: str
stderr:
  description: qmt's progress, notes and errors.
  returned: always
  type: str
"""

import os
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quintor.qmt.plugins.module_utils.qmt_run import (
    EXIT_OK,
    QMT_PATH_OPTION,
    error_text,
    parse_json,
    run_qmt,
)

ARGUMENTS = dict(
    firmware=dict(type="path", required=True),
    all=dict(type="bool", default=False),
    addresses=dict(type="list", elements="str", default=[]),
    no_search=dict(type="bool", default=False),
    password=dict(type="str", no_log=True),
    password_file=dict(type="path", no_log=False),
    parallel=dict(type="int"),
    canary=dict(type="int"),
    max_failures=dict(type="int"),
    sha256=dict(type="str"),
    require_signature=dict(type="bool", default=False),
    report=dict(type="path"),
    qmt_path=QMT_PATH_OPTION,
)

# Campaign options that qmt gets only when the task sets them.
RATE_OPTIONS = (("parallel", "--parallel"), ("canary", "--canary"), ("max_failures", "--max-failures"))


def campaign_words(params):
    """qmt's words for the devices and the campaign options."""
    words = ["--firmware", params["firmware"]]
    for name, option in RATE_OPTIONS:
        if params[name] is not None:
            words += [option, str(params[name])]
    # Like the rate options, passed only when set.
    if params["sha256"]:
        words += ["--sha256", params["sha256"]]
    if params["require_signature"]:
        words.append("--require-signature")
    if params["all"]:
        return words + ["--all"]
    if params["no_search"]:
        words.append("--no-search")
    # "--" keeps an address that reads as an option an address.
    return words + ["--"] + params["addresses"]


def password_words(params):
    """The password option and what goes to standard input."""
    if params["password"] is not None:
        return ["--password-file", "-"], params["password"]
    if params["password_file"] is not None:
        return ["--password-file", params["password_file"]], None
    return [], None


def file_identity(path):
    """What tells one file at path from another: qmt writes a new file and
    renames it over the path, so a report of this run has another inode."""
    try:
        info = os.stat(path)
    except OSError:
        return None
    return (info.st_dev, info.st_ino, info.st_mtime_ns, info.st_size)


def read_report(path, before):
    """The report qmt wrote in this run; None when the file at path is the
    one that was there before (an earlier run's) or there is none."""
    now = file_identity(path)
    if now is None or now == before or not os.path.isfile(path):
        return None
    with open(path, "r", encoding="utf-8") as stream:
        return parse_json(stream.read())


def updated_addresses(report):
    devices = report.get("devices", []) if report else []
    return [d.get("address") for d in devices if isinstance(d, dict) and d.get("endState") == "finished"]


def run_dry_run(module):
    words = ["update", "--dry-run", "--format", "json"]
    options, stdin_text = password_words(module.params)
    rc, stdout, stderr = run_qmt(module, words + options + campaign_words(module.params), stdin_text)
    plan = parse_json(stdout)
    result = dict(rc=rc, stdout=stdout, stderr=stderr, updated=[])
    if plan is not None:
        result.update(dry_run=plan, summary=plan.get("summary"))
    would = (plan or {}).get("summary", {}).get("wouldUpdate", 0)
    result["changed"] = bool(would)
    if rc != EXIT_OK:
        module.fail_json(msg=error_text(stderr, rc), **result)
    module.exit_json(**result)


def run_campaign(module, report_path):
    options, stdin_text = password_words(module.params)
    words = ["update"] + options + ["--report", report_path] + campaign_words(module.params)
    # A report an earlier run left at the path is never taken for this one's:
    # qmt refused before writing, and the old one would claim its devices.
    before = file_identity(report_path)
    rc, stdout, stderr = run_qmt(module, words, stdin_text)
    report = read_report(report_path, before)
    updated = updated_addresses(report)
    result = dict(rc=rc, stdout=stdout, stderr=stderr, updated=updated, changed=bool(updated))
    if report is not None:
        result.update(report=report, summary=report.get("summary"))
    if rc != EXIT_OK:
        module.fail_json(msg=error_text(stderr, rc), **result)
    module.exit_json(**result)


def main():
    module = AnsibleModule(
        argument_spec=ARGUMENTS,
        mutually_exclusive=[("password", "password_file")],
        supports_check_mode=True,
    )
    if module.params["all"] == bool(module.params["addresses"]):
        module.fail_json(msg="give all or at least one address, not both")
    if module.params["all"] and module.params["no_search"]:
        module.fail_json(msg="no_search goes with addresses; all needs the search")
    if module.check_mode:
        run_dry_run(module)
    if module.params["password"] is None and module.params["password_file"] is None:
        module.fail_json(msg="a campaign needs password or password_file")
    if module.params["report"]:
        run_campaign(module, module.params["report"])
    # A private folder: the report names the plant's devices.
    folder = tempfile.mkdtemp(prefix="qmt-report-")
    try:
        run_campaign(module, os.path.join(folder, "report.json"))
    finally:
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == "__main__":
    main()
