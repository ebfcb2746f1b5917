// Runs the reference glTF validator on each file named on the command line and fails (status 1)
// on any error or warning, printing that file's report. Information and hints do not fail.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require('gltf-validator');

async function validate(file) {
  const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: path.basename(file),
    maxIssues: 0,
    externalResourceFunction: (uri) =>
      fs.promises.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri))),
  });
  const { numErrors, numWarnings, numInfos, numHints } = report.issues;
  const failed = numErrors > 0 || numWarnings > 0;
  console.log(`${failed ? 'FAIL' : 'ok  '} ${file}: ${numErrors} errors, ${numWarnings} warnings, ` +
              `${numInfos} infos, ${numHints} hints`);
  if (failed) console.log(JSON.stringify(report, null, 2));
  return !failed;
}

(async () => {
  const files = process.argv.slice(2);
  if (files.length === 0) {
    console.error('usage: node validate.js FILE.glb|FILE.gltf...');
    process.exit(2);
  }
  let allPassed = true;
  for (const file of files) {
    try {
      if (!(await validate(file))) allPassed = false;
    } catch (error) {
      console.log(`FAIL ${file}: ${error}`);
      allPassed = false;
    }
  }
  process.exit(allPassed ? 0 : 1);
})();
