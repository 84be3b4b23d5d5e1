program hello;
begin
  writeln('Hello from a program compiled by kilnserv');
end.
