// The sample viewer extension: it only announces itself.
console.log("Kelvaron Viewer 1.0.0.92");
