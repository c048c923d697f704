"""Shared set-up for the scripts that drive the fake API server with the official
Python client: the kubeconfig comes from KUBECONFIG, as for kubectl."""
import os
import sys
import time

from kubernetes import client, config


def connect():
    config.load_kube_config(config_file=os.environ["KUBECONFIG"])
    return client.ApiClient()


def check(cond, message):
    if not cond:
        print("FAILED: " + message)
        sys.exit(1)


def eventually(probe, limit=10.0, step=0.05):
    """Calls probe until it returns something true or limit seconds pass."""
    end = time.monotonic() + limit
    while True:
        value = probe()
        if value or time.monotonic() >= end:
            return value
        time.sleep(step)
