// Plays each recording given on the command line in headless Chromium to its
// end and prints one line of JSON per file: whether it played, its picture's
// size, its duration and the sound bytes the browser decoded.  Exits 1 when
// any file did not play to its end.
//
//   node play.js FILE...        (TV_CHROMIUM names the browser, else /usr/bin/chromium)
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

async function play(browser, file) {
  // The page sits beside the file: a file:// page may play its neighbours.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tv-play-'));
  const media = path.join(folder, 'media' + path.extname(file));
  fs.copyFileSync(file, media);
  const pageFile = path.join(folder, 'page.html');
  fs.writeFileSync(pageFile, '<!doctype html><video src="' + path.basename(media) + '"></video>');
  const page = await browser.newPage();
  try {
    await page.goto('file://' + pageFile);
    return await page.evaluate(
        () => new Promise((resolve) => {
          const v = document.querySelector('video');
          const report = (extra) => resolve(Object.assign(
              {
                width: v.videoWidth,
                height: v.videoHeight,
                duration: v.duration,
                at: v.currentTime,
                soundBytes: v.webkitAudioDecodedByteCount,
                pictureBytes: v.webkitVideoDecodedByteCount,
              },
              extra));
          const timer = setTimeout(() => report({ended: false, error: 'timed out'}), 60000);
          v.onended = () => {
            clearTimeout(timer);
            report({ended: true});
          };
          v.onerror = () => {
            clearTimeout(timer);
            report({ended: false, error: 'media error ' + (v.error ? v.error.code : '?')});
          };
          v.play().catch((e) => report({ended: false, error: String(e)}));
        }));
  } finally {
    await page.close();
    fs.rmSync(folder, {recursive: true, force: true});
  }
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: process.env.TV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--disable-gpu', '--mute-audio'],
  });
  let failed = false;
  try {
    for (const file of process.argv.slice(2)) {
      const r = await play(browser, file);
      r.file = file;
      console.log(JSON.stringify(r));
      failed = failed || !r.ended;
    }
  } finally {
    await browser.close();
  }
  process.exit(failed ? 1 : 0);
})().catch((e) => {
  console.error(String(e));
  process.exit(2);
});
