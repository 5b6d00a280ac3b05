import { configure } from '@testing-library/dom';

// Rendered tests wait for what a view shows; on a machine busy with builds and browsers a
// second is not always enough, and a longer wait costs a passing test nothing.
configure({ asyncUtilTimeout: 15_000 });

// jsdom's files cannot give their bytes (arrayBuffer()); a browser's can.
if (typeof Blob !== 'undefined' && typeof Blob.prototype.arrayBuffer !== 'function') {
  Blob.prototype.arrayBuffer = function arrayBuffer(this: Blob) {
    return new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(this);
    });
  };
}
