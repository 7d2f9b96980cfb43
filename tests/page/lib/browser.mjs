// Debian's Chromium, headless, with nothing that reaches for the network on its own.
import { chromium } from 'playwright-core';

export const LAUNCH = {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-quic',
  ],
};

export function launchBrowser() {
  return chromium.launch(LAUNCH);
}
