// The dpi member: sizes and positions in logical pixels (as the page lays itself out) or in
// physical pixels (as the screen counts them). Physical = logical x the window's scale factor.
// The other members use these types (declared here, in the shared closure).
const dpiRound = Math.round;
const dpiNumber = Number;

function checkScale(scaleFactor) {
  const scale = dpiNumber(scaleFactor);
  if (!(scale > 0)) throw new RangeError("the scale factor must be a positive number");
  return scale;
}

function LogicalSize(width, height) {
  if (!(this instanceof LogicalSize)) throw new TypeError("LogicalSize must be called with new");
  this.type = "Logical";
  this.width = dpiNumber(width);
  this.height = dpiNumber(height);
}
LogicalSize.prototype.toLogical = function () {
  return new LogicalSize(this.width, this.height);
};
LogicalSize.prototype.toPhysical = function (scaleFactor) {
  const scale = checkScale(scaleFactor);
  return new PhysicalSize(dpiRound(this.width * scale), dpiRound(this.height * scale));
};

function PhysicalSize(width, height) {
  if (!(this instanceof PhysicalSize)) throw new TypeError("PhysicalSize must be called with new");
  this.type = "Physical";
  this.width = dpiNumber(width);
  this.height = dpiNumber(height);
}
PhysicalSize.prototype.toLogical = function (scaleFactor) {
  const scale = checkScale(scaleFactor);
  return new LogicalSize(this.width / scale, this.height / scale);
};
PhysicalSize.prototype.toPhysical = function () {
  return new PhysicalSize(this.width, this.height);
};

function LogicalPosition(x, y) {
  if (!(this instanceof LogicalPosition))
    throw new TypeError("LogicalPosition must be called with new");
  this.type = "Logical";
  this.x = dpiNumber(x);
  this.y = dpiNumber(y);
}
LogicalPosition.prototype.toLogical = function () {
  return new LogicalPosition(this.x, this.y);
};
LogicalPosition.prototype.toPhysical = function (scaleFactor) {
  const scale = checkScale(scaleFactor);
  return new PhysicalPosition(dpiRound(this.x * scale), dpiRound(this.y * scale));
};

function PhysicalPosition(x, y) {
  if (!(this instanceof PhysicalPosition))
    throw new TypeError("PhysicalPosition must be called with new");
  this.type = "Physical";
  this.x = dpiNumber(x);
  this.y = dpiNumber(y);
}
PhysicalPosition.prototype.toLogical = function (scaleFactor) {
  const scale = checkScale(scaleFactor);
  return new LogicalPosition(this.x / scale, this.y / scale);
};
PhysicalPosition.prototype.toPhysical = function () {
  return new PhysicalPosition(this.x, this.y);
};

for (const type of [LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition]) {
  freeze(type.prototype);
  freeze(type);
}

// What a command takes: {type, width, height} / {type, x, y}. A plain object counts as logical.
function sizeArgument(size) {
  if (!size || typeof size !== "object") throw new TypeError("a size needs a width and a height");
  return {
    type: size.type === "Physical" ? "Physical" : "Logical",
    width: dpiNumber(size.width),
    height: dpiNumber(size.height),
  };
}

function positionArgument(position) {
  if (!position || typeof position !== "object") throw new TypeError("a position needs x and y");
  return {
    type: position.type === "Physical" ? "Physical" : "Logical",
    x: dpiNumber(position.x),
    y: dpiNumber(position.y),
  };
}

// Answers are physical.
function physicalSizeOf(answer) {
  return new PhysicalSize(answer.width, answer.height);
}

function physicalPositionOf(answer) {
  return new PhysicalPosition(answer.x, answer.y);
}

function monitorOf(answer) {
  if (answer === null) return null;
  return freeze({
    name: answer.name,
    size: physicalSizeOf(answer.size),
    position: physicalPositionOf(answer.position),
    scaleFactor: answer.scaleFactor,
    workArea: freeze({
      position: physicalPositionOf(answer.workArea.position),
      size: physicalSizeOf(answer.workArea.size),
    }),
  });
}

defineMember("dpi", {
  LogicalSize: LogicalSize,
  PhysicalSize: PhysicalSize,
  LogicalPosition: LogicalPosition,
  PhysicalPosition: PhysicalPosition,
});
