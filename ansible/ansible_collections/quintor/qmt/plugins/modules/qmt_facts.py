#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: qmt_facts
short_description: List the QUINTOR devices of a plant network
description:
  - Runs C(qmt search --format json) on the managed host, which must stand on
    the plant network (a search only reaches local subnets), and returns the
    devices it lists as the fact C(qmt_devices).
  - Changes nothing; it runs in check mode as well.
version_added: "1.0.0"
author:
  - QUINTOR Maintenance Tool developers
options:
  qmt_path:
    description:
      - The qmt program on the managed host, a path or a name searched on
        C(PATH).
    type: str
    default: qmt
notes:
  - A search that finds no device is no failure; C(qmt_devices) is then empty.
  - Pass C(environment) to the task to give qmt a settings folder of its own
    (C(XDG_CONFIG_HOME)).
requirements:
  - qmt on the managed host
"""

EXAMPLES = r"""
- name: List the devices of each plant
  quintor.qmt.qmt_facts:

- name: Show the devices that can be updated
  ansible.builtin.debug:
    msg: "{{ qmt_devices | selectattr('updatable') | map(attribute='ipAddress') }}"
"""

RETURN = r"""
ansible_facts:
  description: The facts this module sets.
  returned: always
  type: complex
  contains:
    qmt_devices:
      description:
        - One entry per device row of the search, in qmt's order (ascending
          serial number), every cell as qmt shows it.
      type: list
      elements: dict
      sample:
        - hostName: hall-a
          protocol: UDP
          ipAddress: 10.201.1.1
          serialNumber: "100"
          hardwareRelease: "1.0"
          firmwareRelease: 1.0.0.0
          measurement: Running
          status: ""
          updatable: true
rc:
  description: qmt's exit status (1 when no device was found).
  returned: always
  type: int
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quintor.qmt.plugins.module_utils.qmt_run import (
    EXIT_FAILED,
    EXIT_OK,
    QMT_PATH_OPTION,
    error_text,
    parse_json,
    run_qmt,
)


def main():
    module = AnsibleModule(argument_spec=dict(qmt_path=QMT_PATH_OPTION), supports_check_mode=True)
    rc, stdout, stderr = run_qmt(module, ["search", "--format", "json"])
    document = parse_json(stdout)
    devices = document.get("devices") if document else None
    if rc not in (EXIT_OK, EXIT_FAILED) or not isinstance(devices, list):
        module.fail_json(msg=error_text(stderr, rc), rc=rc, stderr=stderr)
    module.exit_json(changed=False, rc=rc, ansible_facts=dict(qmt_devices=devices))


if __name__ == "__main__":
    main()
