// Runs a TF.js graph model on a raw float32 input with @tensorflow/tfjs's
// CPU backend and writes the named outputs as raw float32 files.
//   node run_graph.js MODEL_DIR INPUT.f32 BATCH SAMPLES OUT_PREFIX NAME...
// The weights are read from disk by a small loader, so no native binding
// (tfjs-node) is needed.
'use strict';
const fs = require('fs');
const path = require('path');
const tf = require('@tensorflow/tfjs');

function fileLoader(dir) {
  return {
    load: async () => {
      const doc = JSON.parse(fs.readFileSync(path.join(dir, 'model.json'), 'utf8'));
      const specs = [];
      const buffers = [];
      for (const group of doc.weightsManifest) {
        specs.push(...group.weights);
        for (const p of group.paths) buffers.push(fs.readFileSync(path.join(dir, p)));
      }
      const all = Buffer.concat(buffers);
      return {
        modelTopology: doc.modelTopology,
        format: doc.format,
        generatedBy: doc.generatedBy,
        convertedBy: doc.convertedBy,
        signature: doc.signature,
        weightSpecs: specs,
        weightData: all.buffer.slice(all.byteOffset, all.byteOffset + all.byteLength),
      };
    },
  };
}

async function main() {
  const [dir, input, batch, samples, prefix, ...names] = process.argv.slice(2);
  await tf.setBackend('cpu');
  const model = await tf.loadGraphModel(fileLoader(dir));
  const raw = fs.readFileSync(input);
  const data = new Float32Array(raw.buffer, raw.byteOffset, raw.byteLength / 4);
  const x = tf.tensor3d(data, [Number(batch), Number(samples), 1]);
  const outs = model.execute(x, names);
  const list = Array.isArray(outs) ? outs : [outs];
  for (let i = 0; i < names.length; i++) {
    const values = await list[i].data();
    fs.writeFileSync(`${prefix}${names[i]}.f32`, Buffer.from(values.buffer, values.byteOffset, values.byteLength));
    fs.writeFileSync(`${prefix}${names[i]}.shape`, JSON.stringify(list[i].shape));
  }
}

main().catch(err => {
  console.error(String(err && err.stack || err));
  process.exit(1);
});
